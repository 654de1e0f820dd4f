/** The program's version, put in by the build. */
declare const __APP_VERSION__: string;

/** A module bundled into one script text by the build (see build/worker-text.ts). */
declare module "*?worker-text" {
  const source: string;
  export default source;
}
