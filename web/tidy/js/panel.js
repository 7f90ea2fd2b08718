/* The generic renderer of system panels: Tidy.renderPanel(container, panel). */
