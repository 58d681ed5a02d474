import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { describeError, invokeCommand, logEvent, platformFromUserAgent, queryAppVersion } from './bridge';

interface Call {
  cmd: string;
  args: Record<string, unknown> | undefined;
}

function installShell(fail: (cmd: string) => unknown | undefined): Call[] {
  const calls: Call[] = [];
  (globalThis as { window?: unknown }).window = {
    __WENDREL__: {
      invoke(cmd: string, args?: Record<string, unknown>) {
        calls.push({ cmd, args });
        const err = fail(cmd);
        return err === undefined ? Promise.resolve(null) : Promise.reject(err);
      },
      listen: () => Promise.resolve(() => {}),
      emit: () => Promise.resolve(),
    },
  };
  return calls;
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('error texts shown for failed commands', () => {
  const sftp = (reason: string, n: number, message = `protocol error: [SFTP(${n})] x`) => ({
    message,
    reason,
    code: `SFTP error ${n}`,
  });
  it.each([
    ['a plain text stays as it is', 'not connected', 'not connected'],
    ['a failure without a reason shows its text', { message: 'not connected' }, 'not connected'],
    [
      'not found',
      sftp('NotFound', 2, 'io error: open: [SFTP(2)] no such file'),
      'Not found — the file or folder doesn\u2019t exist (any more) (SFTP error 2)',
    ],
    [
      'permission denied',
      sftp('PermissionDenied', 3),
      'Permission denied — this account isn\u2019t allowed to do that here (SFTP error 3)',
    ],
    ['a refusal without a cause', sftp('Refused', 4), 'The server refused the operation (SFTP error 4)'],
    ['already there', sftp('AlreadyExists', 11), 'It already exists on the server (SFTP error 11)'],
    ['disk full', sftp('NoSpace', 14), 'The server\u2019s disk is full (SFTP error 14)'],
    ['quota', sftp('QuotaExceeded', 15), 'Your disk quota on the server is used up (SFTP error 15)'],
    [
      'not empty',
      sftp('NotEmpty', 18, 'rmdir: [SFTP(18)] dir not empty'),
      'The folder isn\u2019t empty (SFTP error 18)',
    ],
    [
      'a reason without a sentence shows the text',
      sftp('Other', 5, 'io error: [SFTP(5)] bad message'),
      'io error: [SFTP(5)] bad message',
    ],
    ['an unknown reason shows the text', sftp('Whatever', 3, 'io error: x'), 'io error: x'],
    [
      'a reason without the server\u2019s code shows the text (FTP, S3, local files)',
      { message: 'protocol error: Invalid response: [550] Permission denied.', reason: 'NotFound' },
      'protocol error: Invalid response: [550] Permission denied.',
    ],
    [
      'the text is never read for a code',
      { message: 'protocol error: [SFTP(3)] permission denied', reason: 'Other' },
      'protocol error: [SFTP(3)] permission denied',
    ],
    ['a text that looks like a code is shown as it is', 'io error: [SFTP(2)] gone', 'io error: [SFTP(2)] gone'],
    [
      'a reason inherited from the object is no reason',
      { message: 'protocol error: x', reason: 'toString', code: 'SFTP error 4' },
      'protocol error: x',
    ],
  ])('%s', (_name, input, expected) => {
    expect(describeError(input)).toBe(expected);
  });

  it('turns values that are not failures into text', () => {
    expect(describeError(42)).toBe('42');
    expect(describeError(new Error('boom'))).toBe('boom');
    expect(describeError(null)).toBe('null');
  });
});

describe('command wrapper', () => {
  let calls: Call[] = [];
  beforeEach(() => {
    calls = installShell((cmd) =>
      cmd === 'quit_app'
        ? undefined
        : { message: `${cmd} broke [SFTP(2)]`, reason: 'NotFound', code: 'SFTP error 2', toString: () => 'x' },
    );
  });
  afterEach(() => {
    delete (globalThis as { window?: unknown }).window;
  });

  it('logs a failed command once, with the mapped text and without its arguments', async () => {
    await expect(invokeCommand('list_remote', { sessionId: 1, path: '/secret-path' })).rejects.toBe(
      'Not found — the file or folder doesn\u2019t exist (any more) (SFTP error 2)',
    );
    await flush();
    const logs = calls.filter((c) => c.cmd === 'log_event');
    expect(logs).toEqual([
      {
        cmd: 'log_event',
        args: {
          level: 'warn',
          message: 'list_remote failed: Not found — the file or folder doesn\u2019t exist (any more) (SFTP error 2)',
        },
      },
    ]);
    expect(JSON.stringify(logs)).not.toContain('secret-path');
  });

  it.each(['check_update', 'log_event'] as const)('never logs a failure of %s', async (cmd) => {
    const args = cmd === 'log_event' ? { level: 'info', message: 'm' } : {};
    await expect(invokeCommand(cmd, args as never)).rejects.toBeTypeOf('string');
    await flush();
    expect(calls.filter((c) => c.cmd === 'log_event' && c !== calls[0])).toEqual([]);
  });

  it('calls a command without arguments with none and passes the answer on', async () => {
    await expect(invokeCommand('quit_app')).resolves.toBeNull();
    expect(calls).toEqual([{ cmd: 'quit_app', args: undefined }]);
  });

  it('cuts log messages to 2000 characters', () => {
    logEvent('error', 'x'.repeat(5000));
    expect((calls[0].args?.message as string).length).toBe(2000);
  });

  it('rejects with a text when there is no shell', async () => {
    delete (globalThis as { window?: unknown }).window;
    await expect(invokeCommand('quit_app')).rejects.toBe('the desktop shell is not available');
    await expect(queryAppVersion()).resolves.toBe('');
  });
});

describe('platform from the user agent', () => {
  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit', 'mac'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/120', 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'linux'],
  ])('%s', (ua, kind) => {
    expect(platformFromUserAgent(ua)).toBe(kind);
  });
});

// Checked by the compiler (tsc / svelte-check), never run: calls that do not
// match the command map fail to compile.
export function commandMapChecks(): void {
  void invokeCommand('list_local', { path: '/' });
  // @ts-expect-error misspelt argument name
  void invokeCommand('list_local', { pth: '/' });
  // @ts-expect-error wrong argument type
  void invokeCommand('list_remote', { sessionId: '1', path: '/' });
  // @ts-expect-error missing argument
  void invokeCommand('disconnect', {});
  // @ts-expect-error a command the back end does not have
  void invokeCommand('no_such_command');
  // @ts-expect-error arguments are required here
  void invokeCommand('watch_local');
  void invokeCommand('home_local').then((home: string) => home.length);
  // @ts-expect-error the answer of list_local is a list, not a text
  void invokeCommand('list_local', { path: '/' }).then((v: string) => v);
}
