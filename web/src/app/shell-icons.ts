import { Archive, Calendar, CheckSquare, Contact, FolderLock, Mail, Shield, type LucideIcon } from "lucide-react";
import type { RouteView } from "../lib/model";

export const ICONS: Record<RouteView, LucideIcon> = {
  mail: Mail,
  calendar: Calendar,
  contacts: Contact,
  tasks: CheckSquare,
  archive: Archive,
  files: FolderLock,
  admin: Shield,
};
