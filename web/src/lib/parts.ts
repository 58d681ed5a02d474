// How a feature's store joins the main window. Each feature area keeps its
// state in a store module of its own (panes, tabs, connecting, preferences,
// theme; transfers, saved sites, sync … as they come) and the main store
// creates it, hands it what it needs and starts it with the window.

/** A store started once the window shows; `start` returns what stops it. */
export interface WindowPart {
  start(): () => void;
}

/** What a feature store may tell the window. */
export interface WindowHooks {
  /** Puts a line in the status bar. */
  status(text: string): void;
}

/** A store that shows dialogs: whether one of its own is open now (the window's keys wait meanwhile). */
export interface DialogOwner {
  readonly dialogOpen: boolean;
}
