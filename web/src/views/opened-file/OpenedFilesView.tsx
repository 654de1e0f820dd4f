import { useTexts } from "../../lib/texts/provider";
import { ViewPlaceholder } from "../placeholders";

export function OpenedFilesView() {
  const { m } = useTexts();
  return <ViewPlaceholder view="datei" title={m.desktop.openedFile.title} />;
}
