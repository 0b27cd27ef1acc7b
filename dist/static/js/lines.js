// QUELMO Viewer: the auroral emission lines the viewer knows, in one
// catalogue. The line overlays over the plots (viewer.js) and the series of
// the night overview (overview.js) are built from it.
"use strict";

// In order of wavelength (Å). A line's name is that of what emits it, the
// transition following where the line has one named. The sodium line at
// 5893 stands for both D lines (5890 and 5896).
const EMISSION_LINES = [
  { wavelength: 3914, species: "N2+", name: "N₂⁺", transition: "1NG (0,0)", color: "#b66cff" },
  { wavelength: 4278, species: "N2+", name: "N₂⁺", transition: "1NG (0,1)", color: "#b66cff" },
  { wavelength: 4709, species: "N2+", name: "N₂⁺", transition: "1NG (0,2)", color: "#7fb3d5" },
  { wavelength: 4861, species: "H", name: "Hβ", color: "#4aa3df" },
  { wavelength: 5005, species: "NII", name: "N II", color: "#d9a300" },
  { wavelength: 5200, species: "NI", name: "[N I]", color: "#d9a300" },
  { wavelength: 5577, species: "OI", name: "[O I]", color: "#2ca25f" },
  { wavelength: 5755, species: "NII", name: "[N II]", color: "#c9b000" },
  { wavelength: 5876, species: "HeI", name: "He I", transition: "D3", color: "#e377c2" },
  { wavelength: 5893, species: "NaI", name: "Na I", transition: "D", color: "#ffa94d" },
  { wavelength: 6300, species: "OI", name: "[O I]", color: "#d95f02" },
  { wavelength: 6364, species: "OI", name: "[O I]", color: "#d95f02" },
  { wavelength: 6563, species: "H", name: "Hα", color: "#cc3366" },
  { wavelength: 7774, species: "OI", name: "O I", color: "#1b9e77" },
  { wavelength: 8446, species: "OI", name: "O I", color: "#1b9e77" },
];

// "N₂⁺ 1NG (0,0)", "[O I]": the line's name with its transition.
function emissionName(line) {
  return line.transition ? line.name + " " + line.transition : line.name;
}

function emissionAt(wavelength) {
  const line = EMISSION_LINES.find((candidate) => candidate.wavelength === wavelength);
  if (!line) throw new Error("No emission line at " + wavelength + " Å in the catalogue");
  return line;
}
