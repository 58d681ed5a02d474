// A stand-in for the desktop shell's script object, for previewing the built
// page in a plain browser. Never part of the shipped files.
(function () {
  const q = new URLSearchParams(location.search);
  if (q.get('theme')) localStorage.setItem('theme', q.get('theme'));
  localStorage.setItem('bm.local', JSON.stringify(['/home/demo/projects', '/etc']));
  const now = Math.floor(Date.now() / 1000);
  const names = [
    'projects',
    'Documents',
    'Downloads',
    '.config',
    'notes.md',
    'photo.JPG',
    'archive.tar.gz',
    'Makefile',
    'report.pdf',
    'data.bin',
    'script.sh',
    'index.html',
  ];
  function listing(path, n) {
    const out = [];
    const count = n || names.length;
    for (let i = 0; i < count; i++) {
      const name = i < names.length ? names[i] : 'file-' + String(i).padStart(5, '0') + '.log';
      const dir = i < 4;
      out.push({
        name,
        is_dir: dir,
        is_symlink: name === 'Downloads',
        size: dir ? 4096 : (i * 7919) % 3000000,
        mtime: now - i * 3600,
        perms: dir ? 'rwxr-xr-x' : 'rw-r--r--',
        uid: 1000,
        gid: 1000,
      });
    }
    return out;
  }
  const listeners = {};
  let nextId = 1;
  const handlers = {
    home_local: () => '/home/demo',
    list_local: (a) => listing(a.path, Number(q.get('big') || 0)),
    parent_local: (a) => a.path.replace(/\/[^/]+\/?$/, '') || '/',
    load_prefs: () => ({
      show_hidden: false,
      confirm_delete: true,
      confirm_overwrite: true,
      atomic_uploads: true,
      max_parallel: 2,
      show_owner_group: q.get('og') === '1',
      exclude_masks: '',
      notify_done: true,
    }),
    take_pending_urls: () => [],
    known_hosts_list: () => [
      { host: 'example.org', key_type: 'ssh-ed25519' },
      { host: '[127.0.0.1]:2222', key_type: 'ecdsa-sha2-nistp256' },
    ],
    known_hosts_remove: () => 1,
    connect_session: (a) => {
      if (q.get('fail')) return { status: 'error', message: 'authentication failed: the server refused the password' };
      if (q.get('hk') && !a.trustFingerprint)
        return {
          status: q.get('hk') === 'mismatch' ? 'host_key_mismatch' : 'unknown_host_key',
          fingerprint: 'SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU',
        };
      return { status: 'connected', session_id: nextId++, entries: listing('/srv', 0), path: '/srv/www' };
    },
    list_remote: (a) => listing(a.path, 0),
  };
  window.__WENDREL__ = {
    invoke(cmd, args) {
      const h = handlers[cmd];
      if (!h) return Promise.resolve(null);
      try {
        return Promise.resolve(h(args || {}));
      } catch (e) {
        return Promise.reject(String(e));
      }
    },
    listen(ev, fn) {
      (listeners[ev] = listeners[ev] || []).push(fn);
      return Promise.resolve(() => {});
    },
    emit(ev, payload) {
      (listeners[ev] || []).forEach((f) => f({ payload }));
      return Promise.resolve();
    },
    appVersion: () => Promise.resolve('0.5.1'),
    setTitle: (t) => {
      document.title = t;
      return Promise.resolve();
    },
  };
  // Scripted steps after load: ?do=connect,prefs,hosts,close
  const steps = (q.get('do') || '').split(',').filter(Boolean);
  function click(sel) {
    const el = document.querySelector(sel);
    if (el) el.click();
  }
  function run() {
    const s = steps.shift();
    if (!s) return;
    if (s === 'connect') {
      const h = document.querySelector('#c-host');
      if (h) {
        h.value = '127.0.0.1';
        h.dispatchEvent(new Event('input', { bubbles: true }));
      }
      const u = document.querySelector('#c-user');
      if (u) {
        u.value = 'demo';
        u.dispatchEvent(new Event('input', { bubbles: true }));
      }
      click('.login button[type=submit]');
    }
    if (s === 'close') click('.lactions button:not(.primary)');
    if (s === 'prefs') click('.topbar button[title=Preferences]');
    if (s === 'hosts') click('.topbar button[title="Trusted host keys"]');
    if (s === 'select') {
      const rows = document.querySelectorAll('.pane[data-kind=remote] tbody tr[data-name]');
      rows[4]?.click();
    }
    if (s === 'tools') click('.topbar button[title^="Find"]');
    if (s === 'err')
      window.__WENDREL__.emit('backend-error', { message: 'index out of range (at app/x.cpp:12, thread worker-3)' });
    if (s === 'bm') click('.pane[data-kind=local] button[title=Bookmarks]');
    if (s === 'newtab') {
      click('.tnew');
    }
    setTimeout(run, 250);
  }
  window.addEventListener('load', () => setTimeout(run, 300));
})();
