import { useEffect, useState } from "react";

export const NARROW_QUERY = "(max-width: 767.98px)";

function mediaList(media: string): MediaQueryList | null {
  return typeof window.matchMedia === "function" ? window.matchMedia(media) : null;
}

/** True while the window matches the media query. */
export function useMediaQuery(media: string): boolean {
  const [matches, setMatches] = useState(() => mediaList(media)?.matches ?? false);
  useEffect(() => {
    const list = mediaList(media);
    if (!list) return;
    const update = () => setMatches(list.matches);
    update();
    list.addEventListener("change", update);
    return () => list.removeEventListener("change", update);
  }, [media]);
  return matches;
}

/** True while the window is phone-wide. */
export function useNarrow(): boolean {
  return useMediaQuery(NARROW_QUERY);
}
