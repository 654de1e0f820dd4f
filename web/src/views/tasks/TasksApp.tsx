import { navView } from "../placeholders";

export const TasksApp = navView("tasks");
