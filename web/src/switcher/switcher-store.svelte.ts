// The quick switcher's open flag. The key handler opens it with Ctrl/⌘ K and
// the top bar's "Go to…" button does too; each opening starts afresh.
import { OpenFlag } from '../lib/open-flag.svelte';

export class SwitcherStore extends OpenFlag {}
