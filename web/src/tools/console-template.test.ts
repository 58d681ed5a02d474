import { describe, expect, it } from 'vitest';
import { isArchiveName } from './archive-names';
import { fillTemplate } from './console-template';

describe('fillTemplate', () => {
  it.each([
    ['ls -l {}', ['a.txt', "it's.log"], '/srv', "ls -l 'a.txt' 'it'\\''s.log'"],
    ['echo {}', [], '/srv', 'echo'],
    ['cd {dir} && ls', [], "/home/o'neil", "cd '/home/o'\\''neil' && ls"],
    ['rm {}', ['{dir}'], '/x', "rm '{dir}'"],
    ['tar -cf a.tar {} -C {dir}', ["a{dir}'b"], '/d', "tar -cf a.tar 'a{dir}'\\''b' -C '/d'"],
    ['uptime', ['a'], '/d', 'uptime'],
    [
      'tar czf b.tgz {}',
      ['--checkpoint-action=exec=sh x', '-', 'a-b'],
      '/d',
      "tar czf b.tgz './--checkpoint-action=exec=sh x' './-' 'a-b'",
    ],
  ])('%s with %j', (template, selection, dir, expected) => {
    expect(fillTemplate(template, selection, dir)).toBe(expected);
  });
});

describe('isArchiveName', () => {
  it.each([
    ['x.TGZ', true],
    ['site.tar.zst', true],
    ['.zip', false],
    ['.tar', false],
    ['x.rar', false],
  ])('%s', (name, expected) => {
    expect(isArchiveName(name)).toBe(expected);
  });
});
