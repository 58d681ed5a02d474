import { describe, expect, it } from 'vitest';
import { ActionRegistry, keyCap, keyName, type WindowAction } from './actions';

const ev = (key: string, mods: Partial<KeyboardEvent> = {}) => ({
  key,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  ...mods,
});

function registry() {
  const ran: string[] = [];
  let on = false;
  const r = new ActionRegistry();
  const act = (a: Partial<WindowAction> & { id: string }): WindowAction => ({
    label: a.id,
    run: () => ran.push(a.id),
    ...a,
  });
  r.register([
    act({ id: 'a.sync', label: () => (on ? 'Turn off' : 'Turn on'), menuLabel: () => (on ? '\u2713 On' : 'On') }),
    act({ id: 'a.gated', keys: ['F5'], when: () => on, barLabel: 'Go' }),
    act({ id: 'a.key', keys: ['Mod+K'], global: true }),
    act({ id: 'a.folder', keys: ['F7'], barWhen: () => on }),
    act({ id: 'a.shown', shown: () => true, when: () => false }),
    act({
      id: 'a.both',
      keys: ['Mod+A'],
      caps: (p) => `${keyCap('Mod+A', p)} / ${keyCap('Mod+I', p)}`,
      help: 'all / invert',
    }),
  ]);
  return { r, ran, turn: (v: boolean) => (on = v) };
}

describe('the window action registry', () => {
  it('an action runs by id only while it may, and its labels are worked out at each reading', () => {
    const { r, ran, turn } = registry();
    expect(r.run('a.gated')).toBe(false);
    turn(true);
    expect(r.run('a.gated')).toBe(true);
    expect(r.run('missing')).toBe(false);
    expect(ran).toEqual(['a.gated']);
    expect(r.label('a.sync')).toBe('Turn off');
    expect(r.menu(['a.sync', 'a.gated', 'missing']).map((i) => i.label)).toEqual(['\u2713 On', 'a.gated']);
    turn(false);
    expect(r.menu(['a.sync', 'a.gated', 'a.shown']).map((i) => i.label)).toEqual(['On', 'a.shown']);
  });

  it('refuses an id declared twice, and removes what it registered', () => {
    const r = new ActionRegistry();
    const remove = r.register([{ id: 'x', label: 'X', run: () => {} }]);
    expect(() => r.register([{ id: 'x', label: 'Y', run: () => {} }])).toThrow(/declared twice/);
    remove();
    expect(r.has('x')).toBe(false);
  });

  it.each([
    [ev('k', { ctrlKey: true }), 'Mod+K'],
    [ev('K', { metaKey: true }), 'Mod+K'],
    [ev('k', { ctrlKey: true, altKey: true }), 'K'],
    [ev('F5'), 'F5'],
    [ev(' '), 'Space'],
    [ev('+'), '+'],
    [ev('Shift'), null],
  ])('the key press %o is named %s', (e, name) => {
    expect(keyName(e)).toBe(name);
  });

  it('finds the action of a key among the global ones or the others', () => {
    const { r } = registry();
    expect(r.forKey('Mod+K', true)?.id).toBe('a.key');
    expect(r.forKey('Mod+K', false)).toBeUndefined();
    expect(r.forKey('F5', false)?.id).toBe('a.gated');
  });

  it('the bar and the shortcuts help show the platform keys; a button may be enabled apart from its key', () => {
    const { r, turn } = registry();
    expect(r.bar(['a.gated', 'a.folder', 'missing'], 'linux')).toEqual([
      { id: 'a.gated', cap: 'F5', label: 'Go', enabled: false },
      { id: 'a.folder', cap: 'F7', label: 'a.folder', enabled: false },
    ]);
    turn(true);
    expect(r.bar(['a.folder'], 'linux')[0].enabled).toBe(true);
    expect(r.shortcuts(['a.key', 'a.both', 'a.sync'], 'linux')).toEqual([
      ['Ctrl+K', 'a.key'],
      ['Ctrl+A / Ctrl+I', 'all / invert'],
    ]);
    expect(r.shortcuts(['a.key'], 'mac')).toEqual([['\u2318K', 'a.key']]);
  });
});
