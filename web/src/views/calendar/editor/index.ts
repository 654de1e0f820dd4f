// The event editor as the calendar view mounts it.

export { EventEditor, type EditorDone, type EventEditorProps } from "./EventEditor";
export type { EditorTarget, Guest } from "./form-logic";
