"""Writes Apple Mail data for the import tests with Python's plistlib and
email package: python3 apple_fixtures.py VERSION_FOLDER FORMAT ROOT

FORMAT is "binary" or "xml"; ROOT is "array" (the rule list itself),
"dict" (a dictionary with the list under "rules") or "norules" (a dictionary
without it). Writes MailData/SyncedRules.plist, MailData/Signatures/
AllSignatures.plist and the .mailsignature files it names.
"""

import email.message
import email.policy
import os
import plistlib
import sys

folder, kind, root = sys.argv[1:4]
fmt = plistlib.FMT_BINARY if kind == "binary" else plistlib.FMT_XML
data = os.path.join(folder, "MailData")
signatures = os.path.join(data, "Signatures")
os.makedirs(signatures, exist_ok=True)

rules = [
    # 0: only a header outside the table: not imported
    {"RuleName": "Datum", "Active": True, "Criteria": [{"Header": "Date", "Expression": "2020"}], "Deletes": True},
    # 1: From and a criterion on the receiving account: partial
    {"RuleName": "Chef", "Active": True, "AllCriteriaMustBeSatisfied": True,
     "Criteria": [{"Header": "From", "Expression": "chef@example.org"}, {"Header": "Account", "Expression": "x"}],
     "MarkFlagged": True},
    # 2: Active and AllCriteriaMustBeSatisfied missing: disabled, "any"
    {"RuleName": "Lose", "Criteria": [{"Header": "Subject", "Expression": "Angebot"}], "Deletes": True},
    # 3: the only action a transfer without an address: not imported
    {"RuleName": "Ohne Ziel", "Active": True, "Criteria": [{"Header": "To", "Expression": "a"}],
     "ShouldTransferMessage": True},
    # 4: stop and mark read, in the record's order
    {"RuleName": "Stopp", "Active": True, "Criteria": [{"Header": "Cc", "Expression": "b"}],
     "StopEvaluatingRules": True, "MarkRead": True},
    # 5: every action; headers of every kind; a criterion that is no
    # dictionary skipped without a mark; a lower-case header marks partial
    {"Active": True, "AllCriteriaMustBeSatisfied": False,
     "Criteria": [{"Header": "AnyRecipient", "Expression": "c"}, {"Header": "Body", "Expression": "d"},
                  "kein Eintrag", {"Header": "from", "Expression": "e"}, {"Header": "Subject"}],
     "MarkRead": True, "MarkFlagged": True, "Deletes": True, "ShouldTransferMessage": True,
     "MailboxURL": "imap://anna%40example.org@imap.example.org/INBOX/Gr%C3%BC%C3%9Fe",
     "StopEvaluatingRules": True, "RuleName": 7},
    # 6: flags that are no booleans add nothing
    {"RuleName": "Texte", "Active": "yes", "Criteria": [{"Header": "Subject", "Expression": "f"}], "Deletes": 1,
     "MarkRead": "true"},
    # 7: no dictionary at all
    "keine Regel",
]
if root == "array":
    value = rules
elif root == "dict":
    value = {"rules": rules, "version": 1}
else:
    value = {"version": 1}
with open(os.path.join(data, "SyncedRules.plist"), "wb") as f:
    plistlib.dump(value, f, fmt=fmt)

entries = [
    {"SignatureUniqueId": "S-HTML", "SignatureName": "Privat", "SignatureIsRich": True},
    {"SignatureUniqueId": "S-TEXT"},
    {"SignatureName": "ohne id"},
    {"SignatureUniqueId": "../geheim", "SignatureName": "hinaus"},
    {"SignatureUniqueId": "Unter/S-HTML", "SignatureName": "Unterordner"},
    {"SignatureUniqueId": "fehlt", "SignatureName": "ohne Datei"},
    "kein Eintrag",
]
with open(os.path.join(signatures, "AllSignatures.plist"), "wb") as f:
    plistlib.dump(entries, f, fmt=fmt)

html = email.message.EmailMessage(policy=email.policy.SMTP)
html["Mime-Version"] = "1.0"
html.set_content("<html><body style=\"x\">\n<b>Anna</b> M\u00fcller\n</body></html>", subtype="html")
text = email.message.EmailMessage(policy=email.policy.SMTP)
text.set_content("Gr\u00fc\u00dfe\n<Anna> & Co")
for name, message in (("S-HTML", html), ("S-TEXT", text), ("../geheim", html)):
    path = os.path.normpath(os.path.join(signatures, name + ".mailsignature"))
    with open(path, "wb") as f:
        f.write(message.as_bytes())
os.makedirs(os.path.join(signatures, "Unter"), exist_ok=True)
with open(os.path.join(signatures, "Unter", "S-HTML.mailsignature"), "wb") as f:
    f.write(html.as_bytes())
