import { FileWindow } from "../mail/opened/FileWindow";

/** The window of a mail file opened on the desktop or attached to a mail. */
export function OpenedFilesView() {
  return <FileWindow />;
}
