import { navView } from "../placeholders";

export const ContactsApp = navView("contacts");
