import type { AnchorHTMLAttributes } from "react";
import { downloadFrom } from "../../lib/api";

/**
 * A link that saves the file behind `href` under `name`. It stays a plain
 * link with `download` for reading aloud and keyboard use; a click fetches
 * the file itself, since the web view cannot download the app's own
 * addresses.
 */
export function DownloadLink({
  href,
  name,
  ...rest
}: { href: string; name: string } & Omit<AnchorHTMLAttributes<HTMLAnchorElement>, "href" | "download" | "onClick">) {
  return (
    <a
      {...rest}
      href={href}
      download={name}
      onClick={(event) => {
        event.preventDefault();
        void downloadFrom(href, name);
      }}
    />
  );
}
