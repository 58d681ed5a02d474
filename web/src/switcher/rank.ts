// Filtering and ranking of the quick switcher's entries by the typed words:
// every word must occur in the entry's label, detail or group; entries whose
// label begins with the first word come first, then those whose label holds
// every word, then the rest, each in list order.

export interface SwitcherItem {
  group: 'Open tabs' | 'Saved sites' | 'Bookmarks' | 'Actions';
  label: string;
  detail: string;
  run: () => void;
}

export function queryWords(query: string): string[] {
  return query
    .toLowerCase()
    .split(/\s+/)
    .filter((w) => w !== '');
}

export function rankItems<T extends Pick<SwitcherItem, 'group' | 'label' | 'detail'>>(
  items: readonly T[],
  query: string,
): T[] {
  const words = queryWords(query);
  if (words.length === 0) return [...items];
  const scored: { item: T; score: number; i: number }[] = [];
  items.forEach((item, i) => {
    const label = item.label.toLowerCase();
    const hay = `${label} ${item.detail.toLowerCase()} ${item.group.toLowerCase()}`;
    if (!words.every((w) => hay.includes(w))) return;
    const score = label.startsWith(words[0]) ? 0 : words.every((w) => label.includes(w)) ? 1 : 2;
    scored.push({ item, score, i });
  });
  scored.sort((a, b) => a.score - b.score || a.i - b.i);
  return scored.map((s) => s.item);
}
