// STUB: replaced by the frame loop.
