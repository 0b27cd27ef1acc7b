// QUELMO Viewer: the theme as the scripts draw with it. The plots, the
// overview's canvases and the timeline's pointer take their colours, font
// and sizes from the custom properties that viewer.css sets on the page's
// root, so that the style sheet is the one place they are written.
"use strict";

const themeValues = new Map();

// A custom property of the root as the style sheet sets it, read once.
function themeValue(name) {
  if (!themeValues.has(name)) {
    const value = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
    if (value === "") throw new Error("The style sheet sets no " + name + " on the page's root");
    themeValues.set(name, value);
  }
  return themeValues.get(name);
}

// A length property, in css px.
function themeLength(name) {
  return parseFloat(themeValue(name));
}
