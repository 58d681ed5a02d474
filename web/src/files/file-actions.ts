// The file commands' window actions: F2 rename, F7 new folder, Del delete
// and the mask keys, each on the active pane, and the commands a row's menu
// offers besides. Each rule is written once: a key, the function-key bar
// and the row menu read the same action (a row's menu hands it the row).

import type { ActionSubject, WindowAction } from '../lib/actions';
import type { FileEntry } from '../lib/types';
import { fkeyEnabled, fnState, subjectOf, type FnHost } from '../keys/fkeys';
import { deleteLabel } from './entries';
import { revealLabel, type FilesStore } from './files-store.svelte';

/** The row menu, by window action id, in order; each item is offered where its action says. */
export const ROW_MENU: readonly string[] = [
  'transfers.copy',
  'viewer.view',
  'viewer.edit',
  'files.rename',
  'files.duplicate',
  'files.folderSize',
  'tools.checksum',
  'tools.compress',
  'tools.extract',
  'files.delete',
  'files.newFolder',
  'files.copyPath',
  'files.copyUrl',
  'files.reveal',
  'files.properties',
];

/** A mount point is another file system's root, not a folder of this one: it is neither renamed nor deleted from here. */
const mounted = (targets: readonly FileEntry[]): boolean => targets.some((t) => t.is_mount === true);

export function fileActions(files: FilesStore, host: FnHost): WindowAction[] {
  const on = (subject?: ActionSubject) => subjectOf(host, subject);
  /** The subject's entry when it is a file of the pane given (any pane without one). */
  const fileOf = (subject: ActionSubject | undefined, side?: 'local' | 'remote'): FileEntry | null => {
    const s = on(subject);
    return s.entry !== undefined && !s.entry.is_dir && (side === undefined || s.side === side) ? s.entry : null;
  };
  const remote = (subject?: ActionSubject) => on(subject).side === 'remote' && host.isConnected;
  /** An action on the subject's entry, where `offered` allows it. */
  const onEntry = (
    id: string,
    label: string,
    offered: (s: { side: 'local' | 'remote'; entry: FileEntry; targets: readonly FileEntry[] }) => boolean,
    run: (s: { side: 'local' | 'remote'; entry: FileEntry; targets: readonly FileEntry[] }) => void,
  ): WindowAction => ({
    id,
    label,
    when: (subject) => {
      const s = on(subject);
      return s.entry !== undefined && offered({ ...s, entry: s.entry });
    },
    run: (how) => {
      const s = on(how?.on);
      if (s.entry !== undefined) run({ ...s, entry: s.entry });
    },
  });
  return [
    {
      id: 'files.rename',
      label: 'Rename',
      menuLabel: () => 'Rename\u2026',
      help: 'Rename (again in the name field: the whole name)',
      keys: ['F2'],
      when: (subject) => fkeyEnabled('F2', fnState(host, subject)) && !mounted(on(subject).targets),
      run: (how) => {
        const { side, entry } = on(how?.on);
        if (entry) files.openRename(side, entry);
      },
    },
    {
      id: 'files.newFolder',
      label: 'New folder',
      menuLabel: () => 'New folder\u2026',
      keys: ['F7'],
      // The key opens the dialog also where the button is disabled; the
      // command then says why it failed.
      barWhen: () => fkeyEnabled('F7', fnState(host)),
      run: (how) => files.openNewFolder(on(how?.on).side),
    },
    {
      id: 'files.delete',
      label: 'Delete selection',
      menuLabel: (subject) => deleteLabel(on(subject).targets.length),
      barLabel: 'Delete',
      danger: true,
      keys: ['Delete'],
      caps: 'Del',
      when: (subject) => fkeyEnabled('Del', fnState(host, subject)),
      // The key on a mount point runs, and the command says why nothing went.
      shown: (subject) => fkeyEnabled('Del', fnState(host, subject)) && !mounted(on(subject).targets),
      run: (how) => {
        const { side, targets } = on(how?.on);
        files.requestDelete(side, [...targets]);
      },
    },
    {
      id: 'files.selectMask',
      label: 'Select by mask',
      caps: '+ / \u2212',
      help: 'Select / deselect by mask',
      keys: ['+'],
      run: () => files.openMask(true),
    },
    {
      id: 'files.deselectMask',
      label: 'Deselect by mask',
      keys: ['-'],
      caps: '\u2212',
      run: () => files.openMask(false),
    },
    onEntry(
      'files.duplicate',
      'Duplicate\u2026',
      (s) => remote(s) && fileOf(s, 'remote') !== null,
      (s) => files.openDuplicate(s.entry),
    ),
    onEntry(
      'files.folderSize',
      'Calculate size',
      (s) => s.entry.is_dir && (s.side === 'local' || host.isConnected),
      (s) => void files.showFolderSize(s.side, s.entry),
    ),
    onEntry(
      'files.copyPath',
      'Copy path',
      () => true,
      (s) => void files.copyWithStatus(files.entryPath(s.side, s.entry.name)),
    ),
    onEntry(
      'files.copyUrl',
      'Copy URL',
      (s) => remote(s),
      (s) => void files.copyWithStatus(files.remoteUrl(s.entry.name)),
    ),
    onEntry(
      'files.reveal',
      revealLabel(),
      (s) => s.side === 'local',
      (s) => files.reveal(s.entry),
    ),
    onEntry(
      'files.properties',
      'Properties\u2026',
      () => true,
      (s) => files.openProperties(s.side, s.entry),
    ),
  ];
}
