// While the user answers a mail of a shared mailbox, the mail carries the
// user's typing mark; it goes when the composer closes.

import { useEffect } from "react";
import { isExternalAccount, jmapCall } from "../../../lib/api";
import { keywordCall, typingKeyword } from "./team-logic";

export function useTypingMark(account: string | null, mailId: string | undefined, user: string) {
  useEffect(() => {
    if (!account || isExternalAccount(account) || !mailId || !user) return;
    const path = `keywords/${typingKeyword(user, Date.now())}`;
    void jmapCall([keywordCall(mailId, { [path]: true })], account).catch(() => undefined);
    return () => void jmapCall([keywordCall(mailId, { [path]: null })], account).catch(() => undefined);
  }, [account, mailId, user]);
}
