// The movie's muxers for browsers, around the engine's own encoder
// (WebCodecs): MP4 and WebM, from the pinned mp4-muxer and webm-muxer
// packages. The build bundles this module with esbuild into the document as
// the global MovieMuxers.
"use strict";

module.exports = { mp4: require("mp4-muxer"), webm: require("webm-muxer") };
