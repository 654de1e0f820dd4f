import { useTexts } from "../../lib/texts/provider";
import { ViewPlaceholder } from "../placeholders";

export function ComposeWindow() {
  const { m } = useTexts();
  return <ViewPlaceholder view="compose" title={m.meta.title} />;
}
