// Organising saved sites: the rename / move / folder-rename dialog, moving a
// site by dragging its row onto a folder, duplicating a site, and removing
// every site with its keyring password.

import { invokeCommand } from '../lib/bridge';
import type { WindowHooks, WindowPart } from '../lib/parts';
import type { SitesStore } from './sites-store.svelte';
import { joinSiteName, siteLeaf, type Site } from './sites';
import type { DragGhost } from '../dnd/dnd-store.svelte';
import {
  copyName,
  dropFolderFor,
  folderOperationFor,
  operationPairs,
  removedText,
  renameClosedFolders,
  renamedText,
  siteOperationFor,
  type RenamePair,
  type SiteOperation,
} from './organise';

export interface RemoveAllState {
  busy: boolean;
  error: string;
}

/** The pointer must travel this far (squared, in px) before a press becomes a drag. */
const DRAG_START_SQUARED = 36;

interface SiteDrag {
  site: Site;
  x0: number;
  y0: number;
  active: boolean;
  stop: () => void;
}

export class SiteOrganiseStore implements WindowPart {
  #operation = $state<SiteOperation | null>(null);
  #removeAll = $state<RemoveAllState | null>(null);
  #dropFolder = $state<string | null>(null);
  #ghost = $state.raw<DragGhost | null>(null);
  #drag: SiteDrag | null = null;
  readonly #sites: SitesStore;
  readonly #hooks: WindowHooks;

  constructor(sites: SitesStore, hooks: WindowHooks) {
    this.#sites = sites;
    this.#hooks = hooks;
  }

  start(): () => void {
    return () => this.#drag?.stop();
  }

  get operation(): SiteOperation | null {
    return this.#operation;
  }
  get removeAllState(): RemoveAllState | null {
    return this.#removeAll;
  }
  /** The folder a drop would move the dragged site to ("" is the top level), or null. */
  get dropFolder(): string | null {
    return this.#dropFolder;
  }
  get ghost(): DragGhost | null {
    return this.#ghost;
  }
  get dialogOpen(): boolean {
    return this.#operation !== null || this.#removeAll !== null;
  }

  openSiteOperation(mode: 'rename' | 'move', site: Site): void {
    this.#operation = siteOperationFor(mode, site);
  }
  openFolderRename(path: string): void {
    this.#operation = folderOperationFor(path);
  }
  closeOperation(): void {
    this.#operation = null;
  }

  /** Renames sites (or moves them to other folders); rejects with the back end's text. */
  async applySiteRenames(pairs: readonly RenamePair[]): Promise<void> {
    const renames = pairs.filter(([from, to]) => from !== to);
    if (renames.length === 0) return;
    await invokeCommand('rename_sites', { renames });
    this.#sites.followRenames(renames);
    await this.#sites.loadSites();
    this.#hooks.status(renamedText(renames));
  }

  async submitOperation(): Promise<void> {
    const op = this.#operation;
    if (!op) return;
    if (op.name.trim() === '') {
      op.error = 'Give it a name';
      return;
    }
    const pairs = operationPairs(op, this.#sites.sites);
    if (op.mode === 'folder') {
      const target = joinSiteName(op.folder, op.name);
      if (target !== op.from) this.#sites.renameClosedFolders((c) => renameClosedFolders(c, op.from, target));
    }
    try {
      await this.applySiteRenames(pairs);
      if (this.#operation === op) this.#operation = null;
    } catch (err) {
      op.error = String(err);
    }
  }

  async copySite(site: Site): Promise<void> {
    const to = copyName(site.name, this.#sites.sites);
    try {
      await invokeCommand('duplicate_site', { from: site.name, to });
      await this.#sites.loadSites();
      const copy = this.#sites.sites.find((s) => s.name === to);
      if (copy) await this.#sites.loadSiteIntoForm(copy);
      this.#sites.notice = '';
    } catch (err) {
      this.#sites.notice = `Duplicate failed: ${String(err)}`;
    }
  }

  openRemoveAll(): void {
    this.#removeAll = { busy: false, error: '' };
  }
  closeRemoveAll(): void {
    this.#removeAll = null;
  }

  /**
   * Removes every site, then the passwords they held. The sites go first so
   * that a failure can never leave sites behind whose passwords are gone; a
   * password left over is only an orphaned keyring entry.
   */
  async removeAllSites(): Promise<void> {
    this.#removeAll = { busy: true, error: '' };
    const names = this.#sites.sites.map((s) => s.name);
    try {
      await invokeCommand('delete_all_sites');
    } catch (err) {
      this.#removeAll = { busy: false, error: String(err) };
      return;
    }
    await Promise.all(names.map((account) => invokeCommand('secret_delete', { account }).catch(() => null)));
    this.#sites.unlink();
    this.#removeAll = null;
    try {
      await this.#sites.loadSites();
    } catch (err) {
      this.#removeAll = { busy: false, error: String(err) };
      return;
    }
    this.#hooks.status(removedText(names.length));
  }

  /** A press on a site row: may become a drag onto a folder once the pointer moves 6 px. */
  pressSite(e: PointerEvent, site: Site): void {
    if (e.button !== 0 || this.#sites.search !== '') return;
    this.#drag?.stop();
    const move = (ev: PointerEvent) => this.#moveDrag(ev);
    const up = () => void this.#endDrag();
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', up);
    this.#drag = {
      site,
      x0: e.clientX,
      y0: e.clientY,
      active: false,
      stop: () => {
        window.removeEventListener('pointermove', move);
        window.removeEventListener('pointerup', up);
        window.removeEventListener('pointercancel', up);
      },
    };
  }

  #moveDrag(e: PointerEvent): void {
    const drag = this.#drag;
    if (!drag) return;
    if (!drag.active) {
      const dx = e.clientX - drag.x0;
      const dy = e.clientY - drag.y0;
      if (dx * dx + dy * dy < DRAG_START_SQUARED) return;
      drag.active = true;
    }
    window.getSelection()?.removeAllRanges();
    this.#ghost = { x: e.clientX, y: e.clientY, label: siteLeaf(drag.site.name) };
    const under = document.elementFromPoint(e.clientX, e.clientY);
    const holder = under?.closest('[data-site-folder]') ?? null;
    this.#dropFolder = dropFolderFor(drag.site, holder?.getAttribute('data-site-folder'));
  }

  async #endDrag(): Promise<void> {
    const drag = this.#drag;
    if (!drag) return;
    drag.stop();
    this.#drag = null;
    const folder = this.#dropFolder;
    this.#ghost = null;
    this.#dropFolder = null;
    if (!drag.active || folder === null) return;
    try {
      await this.applySiteRenames([[drag.site.name, joinSiteName(folder, siteLeaf(drag.site.name))]]);
    } catch (err) {
      this.#sites.notice = String(err);
    }
  }
}
