// The manual's Markdown arrives already rendered (help/manual-plugin.ts).
declare module '*/manual.md' {
  export const html: string;
  export const toc: { id: string; title: string }[];
}
