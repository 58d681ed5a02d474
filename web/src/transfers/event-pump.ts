// How `xfer` events reach the queue: gathered as they arrive and applied
// in runs, progress drawn once per frame (newest per transfer).

import { rowKey, type XferEvent } from './queue';
import { now, type Timers } from './transfers-host';

/**
 * The least time between two runs of arrived events. A large batch sends
 * events in a stream of deliveries a few milliseconds apart; a run after
 * each one would redraw the window and its lists many times a second and
 * keep the user's clicks waiting behind them. A run that comes sooner is
 * put off until this long after the last one, and takes in all that
 * arrived meanwhile; events after a quiet spell are applied at once.
 */
export const APPLY_GAP_MS = 100;

/**
 * The least time between two runs while a large batch is under way
 * (BUSY_ROWS or more transfers active). Each run changes the queue panel,
 * the status line and the receiving pane at once, so the window paints
 * nearly all of itself again (on the CPU under a software renderer): three
 * runs a second keep the figures moving and leave the page free for the
 * user's clicks between them.
 */
export const BUSY_APPLY_GAP_MS = 333;

/** What the pump applies events to. */
export interface PumpSink {
  /** Runs `body` as one run of changes. */
  run(body: () => void): void;
  /** Applies a progress event to its row (only the in-memory figures). */
  progress(e: XferEvent, at: number): void;
  /** Applies any other event, with what follows it. */
  apply(e: XferEvent): void;
  /** Whether a large batch is under way. */
  large(): boolean;
}

export class EventPump {
  /** Progress events waiting for the next frame, newest per transfer. */
  #pending = new Map<string, XferEvent>();
  #frameAsked = false;
  /** Events that arrived since the last run of `applyArrived`. */
  #arrived: XferEvent[] = [];
  #applyAsked = false;
  /** When the last run of arrived events ended (performance clock). */
  #lastApplied = -Infinity;
  readonly #sink: PumpSink;
  readonly #timers: Timers;

  constructor(sink: PumpSink, timers: Timers) {
    this.#sink = sink;
    this.#timers = timers;
  }

  /**
   * Takes an `xfer` event as it arrives. Hundreds of transfers ending
   * together send thousands of events, each delivered on its own: applied
   * one by one, each would redraw the window and write the stored queue.
   * They are gathered instead and applied together in a task of their own
   * right after (at most one run per APPLY_GAP_MS, BUSY_APPLY_GAP_MS in a
   * large batch), in the order they came.
   */
  receive(e: XferEvent): void {
    this.#arrived.push(e);
    if (this.#applyAsked) return;
    this.#applyAsked = true;
    const left = this.#lastApplied + (this.#sink.large() ? BUSY_APPLY_GAP_MS : APPLY_GAP_MS) - now();
    if (left > 0) void this.#timers.wait(left).then(() => this.applyArrived());
    else this.#timers.soon(() => this.applyArrived());
  }

  /** Applies the gathered events as one run. */
  applyArrived(): void {
    this.#applyAsked = false;
    if (this.#arrived.length === 0) return;
    const events = this.#arrived;
    this.#arrived = [];
    try {
      this.#sink.run(() => {
        for (const e of events) this.handle(e);
        // The run's progress goes in with it, not in a change of its own a frame later.
        this.flush();
      });
    } finally {
      this.#lastApplied = now();
    }
  }

  /** Applies one event; progress is drawn once per animation frame. */
  handle(e: XferEvent): void {
    if (e.event === 'progress') {
      this.#pending.set(rowKey(e.session, e.id), e);
      if (!this.#frameAsked) {
        this.#frameAsked = true;
        this.#timers.raf(() => this.flush());
      }
      return;
    }
    this.#sink.run(() => {
      this.flush();
      this.#sink.apply(e);
    });
  }

  /** Applies the progress waiting for the frame. */
  flush(): void {
    this.#frameAsked = false;
    if (this.#pending.size === 0) return;
    this.#sink.run(() => {
      const at = Date.now();
      for (const e of this.#pending.values()) this.#sink.progress(e, at);
      this.#pending.clear();
    });
  }
}
