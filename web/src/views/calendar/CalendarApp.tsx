import { navView } from "../placeholders";

export const CalendarApp = navView("calendar");
