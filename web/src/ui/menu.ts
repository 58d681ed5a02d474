/** One entry of a pop-up menu. */
export interface MenuItem {
  label: string;
  danger?: boolean;
  /** The key that does the same, shown beside the label. */
  keys?: string;
  action: () => void;
}

/** The one open pop-up menu of the main window. */
export interface MenuState {
  x: number;
  y: number;
  items: MenuItem[];
  from?: string;
}

/**
 * The menu that opening a top-bar menu leaves: null when the same button's menu
 * was open (a second click closes it), else the new menu under the button.
 */
export function toggleButtonMenu(
  open: MenuState | null,
  key: string,
  rect: { left: number; bottom: number },
  items: MenuItem[],
): MenuState | null {
  if (open && open.from === key) return null;
  return { x: rect.left, y: rect.bottom + 4, items, from: key };
}
