// Which remote files the server can unpack: the archive suffixes, tried on
// the ASCII-lower-cased name; a name that is only the suffix is no archive.

export const archiveSuffixes = ['.zip', '.tar.gz', '.tgz', '.tar.bz2', '.tbz2', '.tar.xz', '.txz', '.tar.zst', '.tar'];

export function isArchiveName(name: string): boolean {
  const lower = name.replace(/[A-Z]/g, (c) => c.toLowerCase());
  return archiveSuffixes.some((s) => lower.length > s.length && lower.endsWith(s));
}
