#pragma once
// Registers the shared array, colour and dictionary transformers under "zmArrayTransformer",
// "zmBooleanColorTransformer" and "zmDictionaryTransformer", and the image transformer under its
// class name. Called once at start-up, on the main thread, after the application object exists.

void zm_registerValueTransformers();
