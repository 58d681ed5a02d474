// Whether the user manual is shown. Nothing of the manual comes from the back
// end: its text is rendered into the front-end when that is built.
import { OpenFlag } from '../lib/open-flag.svelte';

export class ManualStore extends OpenFlag {}
