"""The shop's add-on: its records, its helpers and the host modules that load the controllers."""
