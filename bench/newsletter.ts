// A newsletter of about the given size as mail HTML: a style sheet of 150
// rules, tables, remote images and backgrounds, links. Shared by the page benches.

export function newsletter(targetBytes: number): string {
  const rules: string[] = [];
  for (let i = 0; i < 150; i++) {
    rules.push(`.c${i}{color:#${(0x111111 * (i % 15)).toString(16).padStart(6, "0")};background:#f${i % 10}f${i % 10}f${i % 10};padding:${i % 9}px;border-bottom:1px solid #dddddd}`);
  }
  rules.push("@media (prefers-color-scheme: dark){.never{color:#fff}}", "td.head{font-size:22px;font-weight:bold}", ".btn a{color:#ffffff;background:#c00000}");
  let html = `<!DOCTYPE html><html><head><meta charset="utf-8"><style>${rules.join("\n")}</style></head><body bgcolor="#f4f4f4" style="margin:0">`;
  html += '<table width="100%" cellpadding="0" cellspacing="0" bgcolor="#f4f4f4"><tr><td align="center">';
  let n = 0;
  while (html.length < targetBytes) {
    html +=
      `<table width="600" class="c${n % 150}" style="background-color:#ffffff;border:1px solid #e0e0e0;margin:0 auto 16px" cellpadding="12">` +
      `<tr><td class="head" style="color:#222222;font-family:Arial,sans-serif">Artikel ${n}: Neuigkeiten aus dem Team</td></tr>` +
      `<tr><td><img src="https://cdn.newsletter.example/img/${n}.jpg" width="576" height="200" alt="Bild ${n}" style="display:block;border:0"></td></tr>` +
      `<tr><td style="font-size:15px;line-height:1.5;color:#333333"><p style="margin:0 0 12px">` +
      "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua. ".repeat(4) +
      `<a href="https://newsletter.example/r/${n}?utm_source=mail&amp;utm_medium=news" style="color:#0066cc">Weiterlesen</a></p>` +
      `<font color="#555555" face="Arial">Veröffentlicht am ${1 + (n % 28)}.03.2026</font>` +
      `<div style="background:url(https://cdn.newsletter.example/bg/${n}.png) #fafafa;padding:8px"><span class="c${(n * 7) % 150}">Anzeige</span></div>` +
      `<table class="btn" cellpadding="8"><tr><td bgcolor="#c00000" style="border-radius:4px"><a href="https://newsletter.example/c/${n}">Jetzt ansehen</a></td></tr></table>` +
      `</td></tr></table>`;
    n++;
  }
  html += '<p style="font-size:11px;color:#999999">Abmelden: <a href="https://newsletter.example/unsub">hier</a></p></td></tr></table></body></html>';
  return html;
}
