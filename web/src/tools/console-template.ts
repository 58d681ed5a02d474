// Filling a saved console command: "{}" becomes the selected remote names and
// "{dir}" the remote folder, each name quoted for the remote shell. A
// selected name that begins with "-" gets "./" in front, so the command
// never takes a file name for one of its options.

// One name in single quotes, every "'" written "'\''".
export function quoteName(name: string): string {
  return `'${name.replaceAll("'", "'\\''")}'`;
}

// The selected names (inside the remote folder), quoted and joined with single blanks.
export function quoteSelection(selection: readonly string[]): string {
  return selection.map((n) => quoteName(n.startsWith('-') ? `./${n}` : n)).join(' ');
}

// One pass over the template only: text put in for a placeholder is never
// searched again, so a selected name holding "{dir}" stays one quoted word.
export function fillTemplate(template: string, selection: readonly string[], remotePath: string): string {
  const filled = template.replace(/\{dir\}|\{\}/g, (m) =>
    m === '{}' ? quoteSelection(selection) : quoteName(remotePath),
  );
  return filled.trim();
}
