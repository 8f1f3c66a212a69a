// Every call the stand-ins receive, in order, for the tests to read.
package com.moonport.test;

import java.util.ArrayList;
import java.util.List;

public final class Journal {
    private static final List<String> entries = new ArrayList<>();

    public static synchronized void add(String entry) {
        entries.add(entry);
    }

    // The entries so far, separated by the record separator U+001E, and a fresh start.
    public static synchronized String take() {
        String text = String.join("\u001e", entries);
        entries.clear();
        return text;
    }
}
