import { noFeatures } from '../lib/types';
import { describe, expect, it } from 'vitest';
import { connectTarget, defaultPort, parseSftpUrl, portNumber, siteColourHex, tabWhere } from '../login/form';
import { clampParallel, removedText } from '../settings/prefs';
import { siteKey } from '../tabs/tabs';
import { toggleButtonMenu } from '../ui/menu';

describe('naming the server', () => {
  const base = { protocol: 'sftp', username: '', host: '', bucket: '', port: 22 as number | string };
  it.each([
    ['user, host and default port', { username: 'u', host: 'h' }, 'u@h:22', 'u@h'],
    ['another port', { host: 'h', port: 2222 }, 'h:2222', 'h:2222'],
    ['an empty port', { host: 'h', port: '' }, 'h', 'h'],
    ['S3 on its default port', { protocol: 's3', host: 's3.local', port: 443 }, 's3.local:443', 's3.local'],
    ['FTP on 21', { protocol: 'ftp', host: 'f', port: 21 }, 'f:21', 'f'],
    ['no host, a bucket', { protocol: 's3', bucket: 'b', port: 443 }, 'b', 'b'],
    ['neither host nor bucket', {}, 'server', 'session'],
  ])('%s', (_n, over, target, where) => {
    const form = { ...base, ...over };
    expect(connectTarget(form)).toBe(target);
    expect(tabWhere(form)).toBe(where);
  });

  it('ports: empty is 0, text that is no number is null', () => {
    expect([portNumber(''), portNumber(' 22 '), portNumber('x'), portNumber(8022)]).toEqual([0, 22, null, 8022]);
    expect(['sftp', 'ftp', 'ftps', 's3'].map(defaultPort)).toEqual([22, 21, 21, 443]);
  });

  it('a tab key names protocol, user, host, port and bucket', () => {
    const tab = {
      id: 1,
      label: 'x',
      where: 'x',
      siteName: null,
      color: '',
      proto: 's3',
      host: 'h',
      port: 443,
      user: 'AK',
      bucket: 'bk',
      features: noFeatures,
    };
    expect(siteKey(tab)).toBe('s3://AK@h:443/bk');
    expect(siteKey(null)).toBeNull();
  });

  it('site colours by id', () => {
    expect(siteColourHex('red')).toBe('#e5484d');
    expect(siteColourHex('')).toBe('');
    expect(siteColourHex('mauve')).toBe('');
  });
});

describe('sftp links', () => {
  it.each([
    ['sftp://[::1]:2222/srv', { host: '::1', port: 2222, user: '', path: '/srv' }],
    ['sftp://example.org', { host: 'example.org', port: null, user: '', path: '' }],
    ['SFTP://User@Example.com:22/a%20b', { host: 'Example.com', port: 22, user: 'User', path: '/a b' }],
    ['sftp://me:secret@h/', { host: 'h', port: null, user: 'me', path: '' }],
    ['sftp://j%C3%B6rg@h/x', { host: 'h', port: null, user: 'jörg', path: '/x' }],
  ])('%s', (text, link) => {
    expect(parseSftpUrl(text)).toEqual(link);
  });
  it.each(['http://h/x', 'sftp:///nohost', 'not a link', 'sftp://h/%E0%A4%A'])('%s cannot be opened', (text) => {
    expect(parseSftpUrl(text)).toBeNull();
  });
});

describe('parallel transfers on save', () => {
  it.each([
    [3, 3],
    [1, 1],
    [8, 8],
    [12, 8],
    [0, 1],
    [-4, 1],
    ['', 1],
    [null, 1],
    ['abc', 1],
    [2.5, 2],
    ['7.9', 7],
    [Number.POSITIVE_INFINITY, 1],
  ])('%j is saved as %d', (v, n) => {
    const out = clampParallel(v);
    expect(out).toBe(n);
    expect(Number.isInteger(out)).toBe(true);
  });
  it('the removal text counts entries', () => {
    expect(removedText(1, 'h')).toBe('Removed 1 entry for h');
    expect(removedText(2, '[h]:2222')).toBe('Removed 2 entries for [h]:2222');
    expect(removedText(0, 'h')).toBe('Removed 0 entries for h');
  });
});

describe('top-bar menus', () => {
  const items = [{ label: 'x', action: () => {} }];
  it('a second click on the same button closes its menu; another button replaces it', () => {
    const open = toggleButtonMenu(null, 'tools', { left: 10, bottom: 30 }, items);
    expect(open).toMatchObject({ x: 10, y: 34, from: 'tools' });
    expect(toggleButtonMenu(open, 'tools', { left: 10, bottom: 30 }, items)).toBeNull();
    expect(toggleButtonMenu(open, 'sync', { left: 50, bottom: 30 }, items)).toMatchObject({ x: 50, from: 'sync' });
  });
});
