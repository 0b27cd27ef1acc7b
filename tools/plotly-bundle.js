// The plotting library as the page uses it: Plotly.js's core (newPlot,
// react, relayout, layout shapes and annotations, the mode bar) with the
// WebGL line trace `scattergl`, and no other trace. The build bundles this
// module with esbuild from the pinned plotly.js package into the document.
"use strict";

const Plotly = require("plotly.js/lib/core");

Plotly.register([require("plotly.js/lib/scattergl")]);

module.exports = Plotly;
