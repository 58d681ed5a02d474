// Selection rules of a pane: plain clicks, Ctrl/Cmd toggles, Shift ranges,
// and keyboard cursor moves. The display order and the two indexes are plain
// values that re-render nothing.

export interface SelectionModel {
  viewOrder: string[];
  anchor: number;
  cursor: number;
}

export function newSelectionModel(): SelectionModel {
  return { viewOrder: [], anchor: -1, cursor: -1 };
}

export interface ClickMods {
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

/** The selection after a click on the row `name` at display index i. */
export function clickSelect(
  model: SelectionModel,
  selected: readonly string[],
  name: string,
  i: number,
  mods: ClickMods,
): string[] {
  if (mods.ctrlKey || mods.metaKey) {
    model.anchor = i;
    model.cursor = i;
    return selected.includes(name) ? selected.filter((n) => n !== name) : [...selected, name];
  }
  if (mods.shiftKey) {
    model.cursor = i;
    if (model.anchor < 0) return [name];
    return rangeOf(model, model.anchor, i);
  }
  model.anchor = i;
  model.cursor = i;
  return [name];
}

function rangeOf(model: SelectionModel, a: number, b: number): string[] {
  const lo = Math.min(a, b);
  const hi = Math.max(a, b);
  return model.viewOrder.slice(lo, hi + 1);
}

export function cursorIndex(model: SelectionModel, selected: readonly string[]): number {
  if (model.cursor >= 0) return model.cursor;
  if (selected.length === 0) return -1;
  return model.viewOrder.indexOf(selected[selected.length - 1]);
}

/** Moves the cursor to `index` (clamped); with extend the range from the anchor is selected. Null when nothing is shown. */
export function moveCursor(model: SelectionModel, index: number, extend: boolean): string[] | null {
  const n = model.viewOrder.length;
  if (n === 0) return null;
  const i = Math.min(n - 1, Math.max(0, index));
  if (extend) {
    if (model.anchor < 0) model.anchor = i;
    model.cursor = i;
    return rangeOf(model, model.anchor, i);
  }
  model.anchor = i;
  model.cursor = i;
  return [model.viewOrder[i]];
}

/** Selection after a right click: an unselected row becomes the selection alone. */
export function rightClickSelect(
  model: SelectionModel,
  selected: readonly string[],
  name: string,
  i: number,
): string[] {
  if (selected.includes(name)) return [...selected];
  model.anchor = i;
  model.cursor = i;
  return [name];
}
