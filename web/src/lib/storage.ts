// The page's local storage, where a failure (storage full or unavailable)
// only means the value lives for this run.

export function storageGet(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function storageSet(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // storage full or unavailable: the value lives for this run only
  }
}
