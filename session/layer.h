// Every header of session/ includes this: a library below session/ in the layer
// order (see DEVELOPERS.md) that includes one fails to build, as it would
// fail to link.
#if defined(KORVANTE_MAY_USE) && !(KORVANTE_MAY_USE & 0x40)
#error "session/ lies above this layer"
#endif
