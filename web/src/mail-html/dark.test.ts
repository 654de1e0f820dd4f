import { describe, expect, it } from "vitest";
import { chroma, contrast, formatColour, mapGround, mapRule, mapText, parseColour } from "./colours";
import { darkenBody, hasOwnDarkScheme, INITIAL_PAINT, recolourStyle, rewriteSheet } from "./dark";

const colour = (text: string) => parseColour(text)!;
const body = (html: string) => {
  const doc = new DOMParser().parseFromString(`<body>${html}</body>`, "text/html");
  return doc.body;
};

describe("colour values", () => {
  it.each([
    ["#fff", "#ffffff"],
    ["#FFFFFF80", "rgba(255, 255, 255, 0.502)"],
    ["#f008", "rgba(255, 0, 0, 0.533)"],
    ["ffcc00", "#ffcc00"],
    ["LightYellow", "#ffffe0"],
    ["windowtext", "#000000"],
    ["rgb(300, -2, 50%)", "#ff0080"],
    ["rgba(0 0 0 / 50%)", "rgba(0, 0, 0, 0.5)"],
    ["hsl(120, 100%, 25%)", "#008000"],
    ["hsla(0 0% 100% / 0.25)", "rgba(255, 255, 255, 0.25)"],
  ])("%s is %s", (text, written) => {
    expect(formatColour(colour(text))).toBe(written);
  });

  it.each(["", "#12", "#12345", "notacolour", "rgb(1,2)", "rgb(1,2,3,4,5)", "#" + "f".repeat(70)])("%j is no colour", (text) => {
    expect(parseColour(text)).toBe(null);
  });
});

describe("colour maps", () => {
  const ground = colour("#0e121d");
  it.each([
    ["white", "#ffffff", "#0e121d"],
    ["saturated red keeps", "#c00000", "#c00000"],
    ["saturated light yellow keeps (chroma 1)", "#ffcc00", "#ffcc00"],
    ["dark stays", "#333333", "#333333"],
  ])("ground: %s", (_name, input, output) => {
    expect(formatColour(mapGround(colour(input)))).toBe(output);
  });

  it("darkens a light grey and a light yellow ground", () => {
    for (const light of ["#d9d9d9", "#ffffe0"]) {
      const mapped = mapGround(colour(light));
      expect(contrast(mapped, colour("#e8ebf1"))).toBeGreaterThan(10);
      expect(chroma(mapped)).toBeLessThan(0.22);
    }
  });

  it("white keeps its transparency", () => {
    expect(formatColour(mapGround(colour("rgba(255,255,255,0.5)")))).toBe("rgba(14, 18, 29, 0.5)");
  });

  it("lifts a mapped border above the ground", () => {
    const rule = mapRule(colour("#dddddd"));
    expect(contrast(rule, ground)).toBeGreaterThan(contrast(mapGround(colour("#dddddd")), ground));
  });

  it.each(["#000000", "#333333", "#1a0dab", "#800000", "#666666"])("text %s reads on the dark ground", (text) => {
    expect(contrast(mapText(colour(text), ground), ground)).toBeGreaterThanOrEqual(4.5);
  });

  it("black text becomes the dark text colour; readable text stays", () => {
    expect(formatColour(mapText(colour("#000"), ground))).toBe("#e8ebf1");
    expect(formatColour(mapText(colour("#ffffff"), ground))).toBe("#ffffff");
  });
});

describe("one style", () => {
  it("a white cell becomes the dark ground and its black text the dark text", () => {
    const result = recolourStyle("background-color:#ffffff;color:#000000", INITIAL_PAINT);
    expect(result.style).toBe("background-color:#0e121d;color:#e8ebf1");
  });

  it("a saturated red banner keeps its ground and its white text", () => {
    expect(recolourStyle("background:#c00000;color:#ffffff", INITIAL_PAINT).style).toBe(null);
  });

  it("black text on light yellow becomes light and readable on the darkened yellow", () => {
    const result = recolourStyle("background:#ffffe0;color:#000", INITIAL_PAINT);
    const [ground, text] = result.style!.split(";").map((d) => colour(d.split(":")[1]));
    expect(contrast(text, ground)).toBeGreaterThanOrEqual(4.5);
    expect(formatColour(ground)).not.toBe("#ffffe0");
  });

  it("an element on a kept light ground gets the author's text colour back", () => {
    expect(recolourStyle("background:#ffcc00", INITIAL_PAINT).style).toBe("background:#ffcc00;color:#1b1f2e");
  });

  it("a link on a kept light ground gets the light link colour", () => {
    const inherited = recolourStyle("background:#ffcc00", INITIAL_PAINT).paint;
    expect(recolourStyle("", inherited, { link: true }).style).toBe("color:#111c88");
  });

  it("leaves images, variables and unknown words alone", () => {
    expect(recolourStyle("background:url(x.png) #fff;color:var(--c)", INITIAL_PAINT).style).toBe(null);
    expect(recolourStyle("font-weight:bold;border:1px solid #ccc", INITIAL_PAINT).style).toMatch(/^font-weight:bold;border:1px solid #/);
  });
});

describe("style sheet", () => {
  it("answers colour-scheme queries for the page's scheme, light or dark", () => {
    const css = "@media (prefers-color-scheme: dark){body{color:#eee}}@media (prefers-color-scheme:light){p{color:#111}}";
    expect(rewriteSheet(css, true, false).css).toBe(
      "@media (min-width:0px){body{color:#eee}}@media (max-width:0px) and (min-width:1px){p{color:#111}}",
    );
    expect(rewriteSheet(css, false, false).css).toBe(
      "@media (max-width:0px) and (min-width:1px){body{color:#eee}}@media (min-width:0px){p{color:#111}}",
    );
  });

  it("knows a mail with dark colours of its own", () => {
    expect(hasOwnDarkScheme("@media (prefers-color-scheme: dark){body{background:#000}}")).toBe(true);
    expect(hasOwnDarkScheme("@media (prefers-color-scheme: dark){img{opacity:.8}}")).toBe(false);
    expect(hasOwnDarkScheme("body{background:#000}")).toBe(false);
  });

  it("recolours rule bodies and records kept grounds and text rules by class and selector", () => {
    const sheet = rewriteSheet("/* x { */ .cell{background:#fff} .banner{background:#c00000} td p{color:#000} @font-face{font-family:x;color:#000}", true, true);
    expect(sheet.css).toContain(".cell{background:#0e121d}");
    expect(sheet.css).toContain("@font-face{font-family:x;color:#000}");
    expect(sheet.keptByClass.get("banner")?.value).toBe("#c00000");
    expect(sheet.keptByClass.has("cell")).toBe(false);
    expect(sheet.textSelectors.map((s) => s.selector)).toEqual(["td p"]);
  });
});

describe("the body", () => {
  const darken = (html: string, css = "") => {
    const element = body(html);
    const style = darkenBody(element, "", rewriteSheet(css, true, true));
    return { element, style };
  };

  it("turns a white table cell dark and its black text light", () => {
    const { element } = darken('<table><tr><td bgcolor="#ffffff"><font color="#000000">Text</font></td></tr></table>');
    expect(element.querySelector("td")!.getAttribute("style")).toBe("background-color:#0e121d");
    expect(element.querySelector("td")!.hasAttribute("bgcolor")).toBe(false);
    expect(element.querySelector("font")!.getAttribute("style")).toBe("color:#e8ebf1");
  });

  it("keeps text on a banner the sheet keeps, by class", () => {
    const { element } = darken('<div class="banner"><p class="t">Hallo</p></div>', ".banner{background:#ffcc00} .t{color:#000}");
    expect(element.querySelector("p")!.getAttribute("style")).toBe("color:#000");
  });

  it("keeps the author's text colour on a picture ground of the sheet", () => {
    const { element } = darken('<div class="hero"><p style="color:#333">Hallo</p></div>', ".hero{background:url(data:image/png;base64,AA)}");
    expect(element.querySelector("p")!.getAttribute("style")).toBe("color:#333");
  });

  it("leaves pictures' subtrees and removes all marks", () => {
    const { element } = darken('<p>x</p><svg><rect style="fill:#fff"></rect></svg>', "p{background:#fff}");
    expect(element.querySelector("rect")!.getAttribute("style")).toBe("fill:#fff");
    expect(element.querySelector("[data-qm-dark-kept],[data-qm-dark-text]")).toBe(null);
  });

  // Building that many elements takes jsdom a few seconds.
  it("gives up on 120,000 elements", { timeout: 60_000 }, () => {
    const many = body("");
    const fragment = many.ownerDocument.createDocumentFragment();
    for (let i = 0; i < 120_000; i++) fragment.append(many.ownerDocument.createElement("i"));
    many.append(fragment);
    expect(darkenBody(many, "", rewriteSheet("i{color:#000}", true, true))).toBe(null);
  });

  it("gives up on too much selector work", () => {
    expect(darken("<i></i>".repeat(3_000), Array.from({ length: 40 }, (_, i) => `div i${i}{color:#000}`).join("")).style).toBe(null);
  });

  it("gives up past 400,000 characters of style", () => {
    const { element, style } = darken(`<p style="color:#000;${"x:y;".repeat(100_001)}">a</p>`);
    expect(style).toBe(null);
    expect(element.querySelector("p")!.getAttribute("style")!.startsWith("color:#000;")).toBe(true);
  });
});
