// The server tools a row's menu offers: a file's checksum, packing the
// selection into an archive on the server and unpacking one there.

import type { ActionSubject, WindowAction } from '../lib/actions';
import type { FileEntry } from '../lib/types';
import { subjectOf, type FnHost } from '../keys/fkeys';
import { isArchiveName } from './archive-names';
import type { ToolsStore } from './tools-store.svelte';

export interface ToolActionHost extends FnHost {
  /** Whether the active tab's server runs commands (archives are made by commands there). */
  serverCommands(): boolean;
}

export function toolActions(tools: ToolsStore, host: ToolActionHost): WindowAction[] {
  const entryOf = (on?: ActionSubject) => subjectOf(host, on);
  const reachable = (side: 'local' | 'remote') => side === 'local' || host.isConnected;
  const archives = (side: 'local' | 'remote') => side === 'remote' && host.isConnected && host.serverCommands();
  const isFile = (e: FileEntry | undefined): e is FileEntry => e !== undefined && !e.is_dir;
  return [
    {
      id: 'tools.checksum',
      label: 'Checksum (SHA-256)',
      when: (on) => {
        const s = entryOf(on);
        return isFile(s.entry) && reachable(s.side);
      },
      run: (how) => {
        const s = entryOf(how?.on);
        if (isFile(s.entry)) void tools.showChecksum(s.side, s.entry);
      },
    },
    {
      id: 'tools.compress',
      label: 'Compress\u2026',
      when: (on) => {
        const s = entryOf(on);
        return s.targets.length > 0 && archives(s.side);
      },
      run: (how) => tools.openCompress([...entryOf(how?.on).targets]),
    },
    {
      id: 'tools.extract',
      label: 'Extract to a new folder',
      when: (on) => {
        const s = entryOf(on);
        return isFile(s.entry) && archives(s.side) && isArchiveName(s.entry.name);
      },
      run: (how) => {
        const s = entryOf(how?.on);
        if (isFile(s.entry)) void tools.extractArchive(s.entry);
      },
    },
  ];
}
