user_pref("mail.identity.id1.htmlSigText", "A\n<b>");
user_pref("mailnews.tags.t.tag", "Rot");
user_pref("mailnews.tags.t.color", "#f00");
