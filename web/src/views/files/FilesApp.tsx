import { navView } from "../placeholders";

export const FilesApp = navView("files");
