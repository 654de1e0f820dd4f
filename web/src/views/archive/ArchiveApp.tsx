import { navView } from "../placeholders";

export const ArchiveApp = navView("archive");
