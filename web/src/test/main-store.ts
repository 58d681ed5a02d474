// A main window with one remote tab, for the unit tests.
import type { FileEntry } from '../lib/types';
import { MainStore } from '../main/store.svelte';

/**
 * A main window with the connect dialog closed and one SFTP tab (session 7 on
 * host h, folder /srv) listing these entries. Install the fake shell first.
 */
export function storeWithRemoteTab(entries: FileEntry[], username: string, siteLabel: string | null): MainStore {
  const store = new MainStore();
  store.connect.closeDialog();
  store.sessions.addSessionTab(
    // What the back end declares for an SFTP server.
    { session_id: 7, path: '/srv', entries, features: { exec: true, chmod: true, server_copy: true } },
    { protocol: 'sftp', host: 'h', port: '22', username } as never,
    siteLabel,
  );
  return store;
}
