// Every header of transfer/ includes this: a library below transfer/ in the layer
// order (see DEVELOPERS.md) that includes one fails to build, as it would
// fail to link.
#if defined(KORVANTE_MAY_USE) && !(KORVANTE_MAY_USE & 0x20)
#error "transfer/ lies above this layer"
#endif
