import { navView } from "../placeholders";

export const AdminApp = navView("admin");
