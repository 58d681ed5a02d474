import { describe, expect, it } from 'vitest';
import { formatBytes, formatEta, formatRate, joinPath, updateSpeed, type SpeedFields } from './format';

describe('size texts', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1280, '1.3 KB'],
    [1536, '1.5 KB'],
    [1_048_575, '1024.0 KB'],
    [1_048_576, '1.0 MB'],
    [5 * 1024 ** 3, '5.0 GB'],
    [1024 ** 4, '1.0 TB'],
    [1024 ** 5, '1024.0 TB'],
  ])('%d bytes read %s', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });

  it('rates round to whole bytes first', () => {
    expect(formatRate(2_621_440)).toBe('2.5 MB/s');
    expect(formatRate(1023.4)).toBe('1023 B/s');
  });
});

describe('time-left texts', () => {
  it.each([
    [null, ''],
    [Number.NaN, ''],
    [Number.POSITIVE_INFINITY, ''],
    [0, '0s'],
    [45, '45s'],
    [59.6, '1m 00s'],
    [185, '3m 05s'],
    [3599.5, '1h 00m'],
    [2 * 3600 + 7 * 60 + 59, '2h 07m'],
  ])('%s seconds read "%s"', (s, text) => {
    expect(formatEta(s as number | null)).toBe(text);
  });
});

describe('speed smoothing of a transfer row', () => {
  const fresh = (): SpeedFields => ({ speed: 0, eta: null, lastAt: null, lastDone: 0, done: 0, total: 0 });

  it('takes the first rate as it is, then smooths 70/30, and estimates the time left', () => {
    const row = fresh();
    updateSpeed(row, 0, 10_000, 1000);
    expect(row.speed).toBe(0);
    expect(row.eta).toBeNull();
    updateSpeed(row, 1000, 10_000, 2000);
    expect(row.speed).toBe(1000);
    expect(row.eta).toBe(9);
    updateSpeed(row, 3000, 10_000, 3000);
    expect(row.speed).toBeCloseTo(0.7 * 1000 + 0.3 * 2000);
  });

  it('two reports in the same millisecond keep the speed but move everything else', () => {
    const row = fresh();
    updateSpeed(row, 0, 100, 500);
    updateSpeed(row, 50, 100, 1500);
    const speed = row.speed;
    updateSpeed(row, 70, 200, 1500);
    expect(row).toMatchObject({ speed, lastAt: 1500, lastDone: 70, done: 70, total: 200 });
  });

  it('has no time left once done reaches the total', () => {
    const row = fresh();
    updateSpeed(row, 0, 100, 0);
    updateSpeed(row, 100, 100, 1000);
    expect(row.eta).toBeNull();
  });
});

describe('joining paths', () => {
  it.each([
    ['/', '..', '/'],
    ['/a', '..', '/'],
    ['/a/b/', '..', '/a'],
    ['/a/b', '..', '/a'],
    ['C:\\Users\\me', '..', 'C:\\Users'],
    ['relative', '..', '/'],
    ['/srv/', 'a', '/srv/a'],
    ['/srv', 'a', '/srv/a'],
    ['/', 'etc', '/etc'],
  ])('%s + %s = %s', (folder, name, out) => {
    expect(joinPath(folder, name)).toBe(out);
  });
});
