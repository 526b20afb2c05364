// Placeholder until export is written.
