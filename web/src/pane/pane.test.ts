import { describe, expect, it } from 'vitest';
import {
  cellText,
  defaultWidths,
  fitColumns,
  shownColumns,
  compareEntries,
  dateText,
  displayRows,
  footText,
  pendingPercent,
  readWidths,
  resizedWidth,
  scrollToShow,
  typeLabel,
  unreadableText,
  virtualWindow,
} from './rows';
import { PaneModel, childName, emptyPaneView } from './pane-model.svelte';
import {
  childOfCrumb,
  completeFrom,
  completionRequest,
  crumbsOf,
  nextTrail,
  readBookmarks,
  toggleBookmark,
} from './address';
import type { FileEntry, Listing } from '../lib/types';

const f = (name: string, size = 0, mtime: number | null = null): FileEntry => ({
  name,
  is_dir: false,
  is_symlink: false,
  size,
  mtime,
});
const d = (name: string): FileEntry => ({ name, is_dir: true, is_symlink: false, size: 0, mtime: null });

describe('type texts', () => {
  it.each([
    ['Makefile', 'File'],
    ['.bashrc', 'File'],
    ['archive.tar.gz', 'Gzip archive'],
    ['photo.JPG', 'JPEG image'],
    ['data.bin', 'BIN file'],
    ['favicon.ico', 'ICO file'],
    ['notes.md', 'Markdown'],
    ['trailing.', ' file'],
  ])('%s is "%s"', (name, label) => {
    expect(typeLabel(f(name))).toBe(label);
  });
  it('folders and links', () => {
    expect(typeLabel(d('src.ts'))).toBe('Folder');
    expect(typeLabel({ name: 'l.txt', is_dir: true, is_symlink: true })).toBe('Symbolic link');
  });
});

describe('date texts', () => {
  it('missing and zero times give nothing', () => {
    expect(dateText(null)).toBe('');
    expect(dateText(0)).toBe('');
  });
  it('a time reads DD.MM.YYYY HH:MM in local time', () => {
    const t = new Date(2024, 0, 5, 7, 3).getTime() / 1000;
    expect(dateText(t)).toBe('05.01.2024 07:03');
  });
});

describe('displayed rows', () => {
  const entries = [
    f('b.txt', 10, 5),
    f('a.txt', 10, 9),
    f('c.log', 5, 0),
    d('zeta'),
    d('Alpha'),
    f('.profile', 1),
    f('app.log'),
    d('Logs'),
  ];

  it('sorting by size descending keeps folders first and reverses names of equal size', () => {
    const names = displayRows(entries, true, '', 'size', false).map((e) => e.name);
    expect(names.slice(0, 3)).toEqual(['zeta', 'Logs', 'Alpha']);
    expect(names.slice(3)).toEqual(['b.txt', 'a.txt', 'c.log', '.profile', 'app.log']);
  });

  it('names compare by locale, not by character code', () => {
    expect(displayRows([d('beta'), d('Alpha'), d('alpha2')], true, '', 'name', true).map((e) => e.name)).toEqual([
      'Alpha',
      'alpha2',
      'beta',
    ]);
  });

  it('a missing time sorts with the oldest', () => {
    const names = displayRows([f('x', 0, 100), f('y', 0, null), f('z', 0, 0)], true, '', 'mtime', true).map(
      (e) => e.name,
    );
    expect(names).toEqual(['y', 'z', 'x']);
  });

  it('hidden names are dropped unless shown', () => {
    expect(displayRows(entries, false, '', 'name', true).some((e) => e.name === '.profile')).toBe(false);
    expect(displayRows(entries, true, '', 'name', true).some((e) => e.name === '.profile')).toBe(true);
  });

  it('the filter is trimmed and ignores letter case', () => {
    expect(displayRows(entries, true, '  LOG ', 'name', true).map((e) => e.name)).toEqual(['Logs', 'app.log', 'c.log']);
    expect(displayRows(entries, true, '   ', 'name', true)).toHaveLength(entries.length);
  });

  it('type sort compares type texts', () => {
    expect(compareEntries(f('a.zip'), f('b.txt'), 'type', true)).toBeGreaterThan(0);
  });
});

describe('virtual window', () => {
  it('10,000 rows of 20 px in a 600 px viewport at 4,000 px render rows 188 to 241', () => {
    expect(virtualWindow(10_000, 20, 600, 4000)).toEqual({ first: 188, last: 242, top: 3760, bottom: 195_160 });
  });
  it('the top of a list renders from row 0 and a short list renders all', () => {
    expect(virtualWindow(10_000, 20, 640, 0)).toMatchObject({ first: 0, last: 56, top: 0 });
    expect(virtualWindow(5, 20, 640, 0)).toEqual({ first: 0, last: 5, top: 0, bottom: 0 });
    expect(virtualWindow(0, 20, 640, 300)).toEqual({ first: 0, last: 0, top: 0, bottom: 0 });
  });
  it('scrolls by the least amount needed to show a row', () => {
    // header 24, row 20, no placeholders: row 0 sits at 44
    expect(scrollToShow(0, 24, 20, 0, 0, 200)).toBeNull();
    expect(scrollToShow(100, 24, 20, 0, 0, 200)).toBe(24 + 20 + 2000 + 20 - 200);
    expect(scrollToShow(2, 24, 20, 0, 500, 200)).toBe(24 + 20 + 40 - 24);
    expect(scrollToShow(0, 24, 20, 3, 0, 200)).toBeNull();
  });
});

describe('foot, placeholders, widths and cells', () => {
  const rows = [f('a', 1024), f('b', 512), d('c')];
  it.each([
    [[], '3 items'],
    [['c'], '1 of 3 selected'],
    [['a', 'b', 'gone'], '2 of 3 selected · 1.5 KB'],
  ])('selection %j reads "%s"', (sel, text) => {
    expect(footText(rows, sel as string[])).toBe(text);
  });
  it('one item is singular', () => expect(footText([f('x')], [])).toBe('1 item'));
  it.each([
    [0, 0, 0],
    [50, 0, 0],
    [5, 10, 50],
    [20, 10, 100],
    [1, 3, 33],
  ])('%d of %d is %d %%', (done, total, p) => {
    expect(pendingPercent(done, total)).toBe(p);
  });
  it('stored widths lie over the defaults and bad JSON gives defaults', () => {
    expect(readWidths('{"size":120,"bogus":"x"}')).toMatchObject({ size: 120, type: 88, changed: 132 });
    expect(readWidths('{not json')).toMatchObject({ size: 72 });
    expect(readWidths('[1,2]')).toMatchObject({ size: 72 });
  });
  it('a column never gets narrower than 40 px', () => {
    expect(resizedWidth(84, -100)).toBe(40);
    expect(resizedWidth(84, 30)).toBe(114);
  });
  it('cells of absent values are empty and folders show no size', () => {
    expect(cellText(d('x'), 'size')).toBe('');
    expect(cellText(f('x', 2048), 'size')).toBe('2.0 KB');
    expect(cellText(f('x'), 'rights')).toBe('');
    expect(cellText({ ...f('x'), uid: 0, gid: 100 }, 'owner')).toBe('0');
  });
});

describe('crumbs and the trail', () => {
  it('a path gives its crumbs', () => {
    expect(crumbsOf('/home/demo/www')).toEqual([
      { label: '/', path: '/' },
      { label: 'home', path: '/home' },
      { label: 'demo', path: '/home/demo' },
      { label: 'www', path: '/home/demo/www' },
    ]);
    expect(crumbsOf('/')).toEqual([{ label: '/', path: '/' }]);
    expect(crumbsOf('')).toEqual([]);
  });
  it('a drive path uses backslashes and has no root crumb', () => {
    expect(crumbsOf('C:\\Users\\me/docs').map((c) => c.path)).toEqual([
      'C:\\',
      'C:\\Users',
      'C:\\Users\\me',
      'C:\\Users\\me\\docs',
    ]);
  });
  it('going up keeps the trail; going elsewhere replaces it', () => {
    const trail = '/home/demo/www/assets/img';
    expect(nextTrail(trail, '/home/demo/www')).toBe(trail);
    expect(nextTrail(trail, '/')).toBe(trail);
    expect(nextTrail(trail, '/home/demo/other')).toBe('/home/demo/other');
    expect(nextTrail(trail, '/home/demo/www/assets/img/x')).toBe('/home/demo/www/assets/img/x');
    expect(nextTrail('', '/srv')).toBe('/srv');
  });
  it('a subfolder of a crumb joins with the trail separator', () => {
    expect(childOfCrumb('/', '/home', 'srv')).toBe('/srv');
    expect(childOfCrumb('/home', '/home', 'demo')).toBe('/home/demo');
    expect(childOfCrumb('C:\\', 'C:\\Users', 'Temp')).toBe('C:\\Temp');
  });
});

describe('path completion', () => {
  const home = ['Desktop', 'Documents', 'Docs'];
  it.each([
    ['/ho', ['home', 'srv'], { kind: 'set', draft: '/home/', closeMenu: true }],
    ['/home/D', home, { kind: 'menu', candidates: home }],
    ['/home/Do', home, { kind: 'set', draft: '/home/Doc', closeMenu: false }],
    ['/home/d', home, { kind: 'menu', candidates: home }],
    ['/home/x', home, { kind: 'none' }],
  ])('%s', (draft, names, outcome) => {
    const req = completionRequest(draft);
    expect(req).not.toBeNull();
    expect(completeFrom(req!, names)).toEqual(outcome);
  });
  it('lists the right folder', () => {
    expect(completionRequest('/ho')?.folder).toBe('/');
    expect(completionRequest('/home/D')?.folder).toBe('/home');
    expect(completionRequest('C:\\Us')?.folder).toBe('C:\\');
    expect(completionRequest('nothing')).toBeNull();
  });
});

describe('bookmarks', () => {
  it('bookmarking twice adds then removes', () => {
    const once = toggleBookmark([], '/srv/www');
    expect(once).toEqual(['/srv/www']);
    expect(toggleBookmark(once, '/srv/www')).toEqual([]);
  });
  it('unreadable storage gives no bookmarks', () => {
    expect(readBookmarks('nope')).toEqual([]);
    expect(readBookmarks('{"a":1}')).toEqual([]);
    expect(readBookmarks('["/a",3,"/b"]')).toEqual(['/a', '/b']);
  });
});

// A source whose listings answer when the test says, in any order.
function slowSource() {
  const asked: { path: string; answer: (e: FileEntry[], unreadable?: number) => void }[] = [];
  const source = {
    list: (path: string) =>
      new Promise<Listing>((done) =>
        asked.push({ path, answer: (entries, unreadable = 0) => done({ entries, unreadable }) }),
      ),
    parent: (path: string) => Promise.resolve(path.slice(0, path.lastIndexOf('/')) || '/'),
    home: () => Promise.resolve('/'),
  };
  return { asked, source };
}

describe('listing a pane again while the user moves', () => {
  it('a relist never takes the place of a move to another folder, whichever answers first', async () => {
    const { asked, source } = slowSource();
    const pane = new PaneModel('remote', source, { failed: () => {} });
    const shown = pane.navigate('/srv/in');
    asked[0].answer([f('a')]);
    await shown;

    // A relist under way, then the user goes up: the relist's answer is dropped.
    const relisted = pane.relist('/srv/in');
    const up = pane.goUp();
    await new Promise((r) => setTimeout(r, 0));
    asked[1].answer([f('a'), f('b')]);
    expect(await relisted).toBe(false);
    expect(asked[2].path).toBe('/srv');
    asked[2].answer([d('in')]);
    await up;
    expect(pane.path).toBe('/srv');
    expect(pane.entries.map((e) => e.name)).toEqual(['in']);

    // A move under way, then a relist of the old folder asked: nothing replaces
    // the move, and the relist is not even sent to wait for the connection before it.
    const back = pane.navigate('/srv/in');
    const late = pane.relist('/srv');
    await new Promise((r) => setTimeout(r, 0));
    expect(await late).toBe(false);
    asked[3].answer([f('a'), f('b')]);
    await back;
    expect(asked.map((a) => a.path)).toEqual(['/srv/in', '/srv/in', '/srv', '/srv/in']);
    expect(pane.path).toBe('/srv/in');
    expect(pane.entries.map((e) => e.name)).toEqual(['a', 'b']);

    // With nothing else under way it shows the new listing and keeps the selection still there.
    pane.select(['a', 'gone']);
    const again = pane.relist('/srv/in');
    asked[4].answer([f('a'), f('c')]);
    expect(await again).toBe(true);
    expect(pane.entries.map((e) => e.name)).toEqual(['a', 'c']);
    expect(pane.selected).toEqual(['a']);
  });

  it('a relist keeps what did not change: the rows, selection and cursor of the same folder, the unchanged entries of another', async () => {
    const { asked, source } = slowSource();
    const pane = new PaneModel('remote', source, { failed: () => {} });
    const shown = pane.navigate('/srv');
    asked[0].answer([d('in'), f('a', 5, 100)]);
    await shown;
    pane.setViewOrder(['in', 'a']);
    pane.markName('a');
    const rows = pane.entries;
    const same = pane.relist('/srv');
    asked[1].answer([d('in'), f('a', 5, 100)]);
    expect(await same).toBe(true);
    // The very same list: the view has nothing to sort or draw again.
    expect(pane.entries).toBe(rows);
    expect([pane.selected, pane.cursor.cursor]).toEqual([['a'], 1]);
    // A changed size or time is a change.
    for (const [i, next] of [
      [2, f('a', 6, 100)],
      [3, f('a', 6, 200)],
    ] as const) {
      const before = pane.entries;
      const changed = pane.relist('/srv');
      asked[i].answer([d('in'), next]);
      expect(await changed).toBe(true);
      expect(pane.entries).not.toBe(rows);
      expect(pane.entries[1]).toBe(next);
      // The folder row did not change: the pane keeps its object and does not redraw it.
      expect(pane.entries[0]).toBe(before[0]);
    }
    // Files arriving: the entries already shown stay the objects drawn, and a
    // name that went and came back with other figures is the new entry.
    const before = pane.entries;
    const arrived = pane.relist('/srv');
    asked[4].answer([f('b', 1, 1), d('in'), f('a', 6, 200)]);
    expect(await arrived).toBe(true);
    expect(pane.entries.map((e) => e.name)).toEqual(['b', 'in', 'a']);
    expect(pane.entries[1]).toBe(before[0]);
    expect(pane.entries[2]).toBe(before[1]);
    const replaced = pane.relist('/srv');
    asked[5].answer([f('b', 2, 1), d('in'), f('a', 6, 200)]);
    expect(await replaced).toBe(true);
    expect(pane.entries[0]).toEqual(f('b', 2, 1));
  });
});

describe('lines of a listing that could not be read', () => {
  it.each([
    [0, ''],
    [1, "1 line of this listing couldn't be read"],
    [3, "3 lines of this listing couldn't be read"],
  ])('%i unreadable lines: %j', (n, text) => expect(unreadableText(n)).toBe(text));

  it('the count belongs to the listing shown: a move, a relist and a tab switch each carry their own', async () => {
    const { asked, source } = slowSource();
    const pane = new PaneModel('remote', source, { failed: () => {} });
    const first = pane.navigate('/srv/odd');
    asked[0].answer([f('a')], 3);
    await first;
    expect(pane.unreadable).toBe(3);

    // A tab's view keeps its count while another tab is in front.
    const kept = pane.view();
    pane.show(emptyPaneView());
    expect(pane.unreadable).toBe(0);
    pane.show(kept);
    expect(pane.unreadable).toBe(3);

    const relisted = pane.relist('/srv/odd');
    asked[1].answer([f('a'), f('b')], 0);
    expect(await relisted).toBe(true);
    expect(pane.unreadable).toBe(0);

    const moved = pane.navigate('/srv/one');
    asked[2].answer([f('c')], 1);
    await moved;
    expect(pane.unreadable).toBe(1);
  });
});

describe('columns in a narrow pane', () => {
  it.each([
    ['a wide pane keeps every column', 900, ['size', 'type', 'changed', 'rights']],
    ['a pane of the smallest window gives Type up for the names', 470, ['size', 'changed', 'rights']],
    ['a width not measured yet keeps every column', 0, ['size', 'type', 'changed', 'rights']],
  ])('%s', (_n, width, keys) => {
    expect(fitColumns(shownColumns(true, false), { ...defaultWidths }, width).map((c) => c.key)).toEqual(keys);
  });
});

describe('the folder left when going up', () => {
  it.each([
    ['/', '/home', 'home'],
    ['/home', '/home/ann', 'ann'],
    ['/home/', '/home/ann/', 'ann'],
    ['/home', '/home/ann/deep', 'ann'],
    ['/ho', '/home', null],
    ['/home', '/home', null],
    ['/srv', '/home/ann', null],
    ['C:\\', 'C:\\Users', 'Users'],
  ] as const)('up from %s to %s marks %s', (parent, path, name) => {
    expect(childName(parent, path)).toBe(name);
  });

  it('puts the cursor on it once the view reports its order', () => {
    const pane = new PaneModel('local', null, { failed: () => {} });
    pane.show({
      ...emptyPaneView(),
      path: '/h',
      entries: ['a', 'sub', 'z'].map((n) => ({ name: n, is_dir: true, is_symlink: false, size: 0, mtime: 0 })),
    });
    pane.setViewOrder(['x']);
    pane.markName('sub');
    expect(pane.selected).toEqual(['sub']);
    pane.setViewOrder(['a', 'sub', 'z']);
    expect([pane.cursor.anchor, pane.cursor.cursor]).toEqual([1, 1]);
    pane.markName('missing');
    expect(pane.selected).toEqual(['sub']);
  });
});
