// The rows of the keyboard shortcuts help, by action id in the order shown;
// their key caps and texts come from the actions themselves.

export const SHORTCUTS: readonly string[] = [
  'transfers.copy',
  'transfers.move',
  'files.rename',
  'viewer.view',
  'viewer.edit',
  'files.newFolder',
  'files.delete',
  'pane.enter',
  'pane.parent',
  'pane.switch',
  'pane.down',
  'pane.first',
  'pane.pageUp',
  'pane.selectAll',
  'pane.toggleRow',
  'files.selectMask',
  'transfers.copyToClipboard',
  'help.manual',
  'switcher.open',
  'pane.editPath',
  'viewer.prevPicture',
  'window.escape',
  'pane.typeAhead',
];
