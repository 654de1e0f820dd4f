import { useTexts } from "../../lib/texts/provider";
import { ViewPlaceholder } from "../placeholders";

/** The mail view; with `messageId` the single message of a message window. */
export function MailApp({ messageId }: { messageId?: string }) {
  const { m } = useTexts();
  return <ViewPlaceholder view="mail" title={m.nav.mail} detail={messageId} />;
}
