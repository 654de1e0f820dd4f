import { describe, expect, it } from "vitest";
import { fitZoom, frameLinkTarget } from "./frame-events";

describe("frame zoom", () => {
  it.each([
    ["fits", 600, 600, 1],
    ["one pixel wider still fits", 600, 601, 1],
    ["a little wider", 600, 700, 0.857],
    ["3,000 px in 600 px is raised to the minimum", 600, 3_000, 0.4],
  ])("%s", (_name, frame, document, zoom) => {
    expect(fitZoom(frame, document)).toBe(zoom);
  });
});

describe("link targets", () => {
  const doc = new DOMParser().parseFromString(
    '<a id="a" href=" https://x.example/ "><span id="inner">x</span></a><a id="m" href="MAILTO:a@x.example">m</a><a id="r" href="/window/compose/neu">r</a><a id="n">n</a><p id="p">p</p>' +
      '<svg><a id="s" xlink:href="https://y.example/"><text id="t">t</text></a></svg>',
    "text/html",
  );
  it.each([
    ["inner", "https://x.example/"],
    ["m", "MAILTO:a@x.example"],
    ["r", null],
    ["n", null],
    ["p", undefined],
    ["t", "https://y.example/"],
  ])("a click on #%s", (id, target) => {
    expect(frameLinkTarget(doc.getElementById(id))).toBe(target);
  });

  it("a click on text inside a link", () => {
    expect(frameLinkTarget(doc.getElementById("inner")!.firstChild)).toBe("https://x.example/");
  });
});
