-- Tunables of the sample game (resource version 2).
return { version = "2.0.0", runSeconds = 4 }
