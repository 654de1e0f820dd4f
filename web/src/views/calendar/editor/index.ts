// The event view and editor as the calendar view mounts them.

export { EventEditor, type EditorDone, type EventEditorProps } from "./EventEditor";
export { EventView, type EventViewProps } from "./EventView";
export type { EditorTarget, Guest } from "./form-logic";
