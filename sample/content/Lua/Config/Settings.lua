-- Tunables of the sample game.
return { version = "1.0.0", runSeconds = 3 }
