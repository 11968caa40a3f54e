# Minimal control file; it grows as the model does.
[model_time]
