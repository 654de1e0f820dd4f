import { useEffect } from "react";
import { usePathname } from "../lib/router";
import { endSplash } from "../lib/splash";
import { AccountsPage } from "../views/lazy";
import { StartPage } from "../views/start/StartPage";
import { MainApp } from "./MainApp";

/** The first choice on every path change: start page, accounts page, or the main app. */
export function TopRouter() {
  const path = usePathname();
  const own = path === "/start" || path === "/konten";
  useEffect(() => {
    if (own) endSplash();
  }, [own, path]);
  if (path === "/start") return <StartPage />;
  if (path === "/konten") return <AccountsPage />;
  return <MainApp />;
}
