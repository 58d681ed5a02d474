// A scripted stand-in for the desktop shell's script object in unit tests:
// each command is answered by a handler, or held until the test settles it.

export interface Pending {
  cmd: string;
  args: Record<string, unknown> | undefined;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

export class FakeShell {
  calls: { cmd: string; args: Record<string, unknown> | undefined }[] = [];
  held: Pending[] = [];
  handlers: Record<string, (args: Record<string, unknown>) => unknown> = {};
  holding = new Set<string>();
  /** Events the page broadcast, in order. */
  emitted: { event: string; payload: unknown }[] = [];
  listeners = new Map<string, Set<(raw: unknown) => void>>();

  install(): this {
    (globalThis as { window?: unknown }).window = {
      __WENDREL__: {
        invoke: (cmd: string, args?: Record<string, unknown>) => {
          this.calls.push({ cmd, args });
          if (this.holding.has(cmd)) {
            return new Promise((resolve, reject) => this.held.push({ cmd, args, resolve, reject }));
          }
          const h = this.handlers[cmd];
          if (!h) return Promise.resolve(null);
          try {
            return Promise.resolve(h(args ?? {}));
          } catch (e) {
            return Promise.reject(e instanceof Error ? e.message : e);
          }
        },
        listen: (event: string, cb: (raw: unknown) => void) => {
          const set = this.listeners.get(event) ?? new Set();
          set.add(cb);
          this.listeners.set(event, set);
          return Promise.resolve(() => set.delete(cb));
        },
        emit: (event: string, payload?: unknown) => {
          this.emitted.push({ event, payload });
          // Broadcast, as the shell does: every page hears it, the sender too.
          for (const cb of [...(this.listeners.get(event) ?? [])]) cb({ payload });
          return Promise.resolve();
        },
      },
      addEventListener() {},
      removeEventListener() {},
    };
    return this;
  }

  take(cmd: string): Pending {
    const i = this.held.findIndex((p) => p.cmd === cmd);
    if (i < 0) throw new Error(`no held call of ${cmd}`);
    return this.held.splice(i, 1)[0];
  }

  callsOf(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd);
  }
}

export const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};

export function uninstall(): void {
  delete (globalThis as { window?: unknown }).window;
}
